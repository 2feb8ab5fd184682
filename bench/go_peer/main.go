// The Go peer of the gateway benchmark: what a small program on Go's standard library
// pays for the same first gateway call as the worker. It answers every line of standard
// input with one line: Worker.Ping with a fixed result, any other request by posting
// the chat-completions body in the file named by its one argument (the worker's own
// request body) to $ORVA_API_BASE_URL/v1/chat/completions with net/http, bearer
// $ORVA_AUTH_TOKEN, and answering with the arguments of the reply's first tool call.
// It trusts the system's authorities and, besides them, those in $GO_PEER_CA_FILE;
// proxies come from the environment, as net/http reads them. One client serves every
// line, so later calls share its connection.
package main

import (
	"bufio"
	"bytes"
	"crypto/tls"
	"crypto/x509"
	"encoding/json"
	"fmt"
	"io"
	"net/http"
	"os"
	"strings"
	"time"
)

type request struct {
	ID     int64  `json:"id"`
	Method string `json:"method"`
}

type chatReply struct {
	Choices []struct {
		Message struct {
			ToolCalls []struct {
				Function struct {
					Arguments string `json:"arguments"`
				} `json:"function"`
			} `json:"tool_calls"`
		} `json:"message"`
	} `json:"choices"`
}

type peer struct {
	client *http.Client
	url    string
	token  string
	body   []byte
}

// Trust is built on the first call, and only for https, as the worker reads its
// authorities then and only where TLS is spoken.
func (p *peer) ensureClient() error {
	if p.client != nil {
		return nil
	}
	transport := &http.Transport{Proxy: http.ProxyFromEnvironment}
	if strings.HasPrefix(p.url, "https://") {
		roots, err := x509.SystemCertPool()
		if err != nil {
			roots = x509.NewCertPool()
		}
		if file := os.Getenv("GO_PEER_CA_FILE"); file != "" {
			pem, err := os.ReadFile(file)
			if err != nil {
				return err
			}
			roots.AppendCertsFromPEM(pem)
		}
		transport.TLSClientConfig = &tls.Config{RootCAs: roots}
	}
	p.client = &http.Client{Transport: transport, Timeout: 90 * time.Second}
	return nil
}

func (p *peer) call() (json.RawMessage, error) {
	if err := p.ensureClient(); err != nil {
		return nil, err
	}
	post, err := http.NewRequest(http.MethodPost, p.url, bytes.NewReader(p.body))
	if err != nil {
		return nil, err
	}
	post.Header.Set("Authorization", "Bearer "+p.token)
	post.Header.Set("Content-Type", "application/json")
	reply, err := p.client.Do(post)
	if err != nil {
		return nil, err
	}
	defer reply.Body.Close()
	text, err := io.ReadAll(reply.Body)
	if err != nil {
		return nil, err
	}
	if reply.StatusCode != http.StatusOK {
		return nil, fmt.Errorf("status %d", reply.StatusCode)
	}
	var decoded chatReply
	if err := json.Unmarshal(text, &decoded); err != nil {
		return nil, err
	}
	if len(decoded.Choices) == 0 || len(decoded.Choices[0].Message.ToolCalls) == 0 {
		return nil, fmt.Errorf("no tool call in the reply")
	}
	arguments := json.RawMessage(decoded.Choices[0].Message.ToolCalls[0].Function.Arguments)
	if !json.Valid(arguments) {
		return nil, fmt.Errorf("the tool call's arguments are not JSON")
	}
	return arguments, nil
}

func answer(out *bufio.Writer, id int64, result any, failure error) {
	line := map[string]any{"jsonrpc": "2.0", "id": id}
	if failure != nil {
		line["error"] = map[string]any{"code": -32020, "message": failure.Error()}
	} else {
		line["result"] = result
	}
	encoded, _ := json.Marshal(line)
	out.Write(encoded)
	out.WriteByte('\n')
	out.Flush()
}

func main() {
	if len(os.Args) != 2 {
		fmt.Fprintln(os.Stderr, "usage: go-peer REQUEST-BODY-FILE")
		os.Exit(2)
	}
	body, err := os.ReadFile(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	p := &peer{url: os.Getenv("ORVA_API_BASE_URL") + "/v1/chat/completions", token: os.Getenv("ORVA_AUTH_TOKEN"), body: body}
	in := bufio.NewReaderSize(os.Stdin, 65536)
	out := bufio.NewWriter(os.Stdout)
	for {
		line, err := in.ReadBytes('\n')
		if len(line) > 0 {
			var r request
			if failure := json.Unmarshal(line, &r); failure != nil {
				answer(out, 0, nil, failure)
			} else if r.Method == "Worker.Ping" {
				answer(out, r.ID, map[string]any{"ok": true}, nil)
			} else {
				result, failure := p.call()
				answer(out, r.ID, result, failure)
			}
		}
		if err != nil {
			return
		}
	}
}
